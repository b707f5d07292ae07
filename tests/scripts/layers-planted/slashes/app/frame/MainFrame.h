// The main frame's header.
