// The top.
