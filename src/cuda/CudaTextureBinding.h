// What each kernel file holds for one texture, and how a new binding reaches all of them. Plain
// C++: no CUDA header.
#pragma once

// A texture object over the array, or object 0 and the array itself (read with plain loads).
struct CudaTextureBinding {
    unsigned long long object;  // cudaTextureObject_t
    const void* data;
};

// Gives every kernel file the binding, or leaves them all as they were: when file k refuses it,
// files 0 .. k-1 get the previous binding back, so none holds an object about to be destroyed.
// set(part, binding) returns an error code; the first refusal is returned.
template <typename SetPart>
int BindInEveryPart(unsigned parts, SetPart set, const CudaTextureBinding& next,
                    const CudaTextureBinding& previous) {
    for (unsigned k = 0; k < parts; ++k) {
        const int error = set(k, next);
        if (error) {
            for (unsigned j = 0; j < k; ++j) set(j, previous);
            return error;
        }
    }
    return 0;
}
