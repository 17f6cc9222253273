// Included by diagnostic_in_header.cu: the compiler reports the undeclared
// name below at this file's line 7, past a launch that spans lines.
__global__ void header_kernel(int* p) { *p = 1; }
inline void header_launch(int* p) {
    header_kernel<<<1,
                    1>>>(p);
    undeclared_in_header = 0;
}
