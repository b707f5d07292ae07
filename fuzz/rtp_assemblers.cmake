oxlen_fuzz(rtp_mpa_assembler LIBS render)
oxlen_fuzz(rtp_jpeg_assembler LIBS render)
oxlen_fuzz(rtp_mpeg4_assembler LIBS render)
oxlen_fuzz(rtp_mpeg_video_assembler LIBS render)
