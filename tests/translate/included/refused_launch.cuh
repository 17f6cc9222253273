// Included by refused_in_header.cu: a launch that the translation does not
// read (its kernel is a member), which stops it at this file's line 5.
struct kernels;
inline void launch(kernels& k, int* p) {
    k.run<<<1, 1>>>(p);
}
