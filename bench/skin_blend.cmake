# A full repaint of 60 blended skinned controls: our truncating blend through
# the back buffer next to Qt's SourceOver of the same pictures.
if(TARGET panel_skin)
  oxlen_bench(skin_blend OWN_MAIN LIBS panel_skin)
endif()
