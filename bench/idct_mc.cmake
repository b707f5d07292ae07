# The MPEG video decoder's kernels: plain and SSE2 forms in one run.
oxlen_bench(idct_mc LIBS video)
