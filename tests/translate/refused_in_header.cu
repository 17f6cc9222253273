// Translated by the translate_refusal_in_header test, which expects the
// refusal to name the included file and its line.
#include "included/refused_launch.cuh"
