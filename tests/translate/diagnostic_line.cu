// Compiled by the translate_diagnostics test, which expects the compiler to
// report the undeclared name below at this file's line 7, past a launch that
// spans lines.
__global__ void kernel(int* p) { *p = 1; }
void launch(int* p) {
    kernel<<<1,
             1>>>(p); undeclared_name = 0;
}
