# Display-callback periods of 16 and 100 ports playing 25 fps streams on the
# real render timers, next to a plain sleep_until loop of the same period.
oxlen_bench(render_tick LIBS morvik_engine morvik_stream)
