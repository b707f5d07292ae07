oxlen_fuzz(mpeg_audio_decoder LIBS codecs)
oxlen_fuzz(sound_channel_mpeg LIBS codecs)
