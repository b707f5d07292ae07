# The overlay texts of a small split's picture: soft-edged lines blended a
# row at a time over the line, next to the same texts glyph by glyph.
oxlen_bench(osd_text OWN_MAIN LIBS render)
