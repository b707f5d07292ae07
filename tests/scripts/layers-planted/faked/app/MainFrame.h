// The top's header.
