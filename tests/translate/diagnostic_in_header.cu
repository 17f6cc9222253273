// Compiled by the translate_diagnostics_in_header test: the error is in the
// header it includes.
#include "included/diagnostic_header.cuh"
