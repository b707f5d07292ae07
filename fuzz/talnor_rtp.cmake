oxlen_fuzz(talnor_rtp LIBS talnor_engine)
if(OXLEN_FUZZ)
  # The session's set-up and tear-down leave the coverage feedback (see the list).
  set(rtp_ignorelist ${PROJECT_SOURCE_DIR}/fuzz/talnor_rtp.ignorelist)
  set_property(SOURCE ${PROJECT_SOURCE_DIR}/talnor/rtp/RtpSession.cpp TARGET_DIRECTORY talnor_engine
               APPEND PROPERTY COMPILE_OPTIONS -fsanitize-coverage-ignorelist=${rtp_ignorelist})
  set_property(SOURCE ${PROJECT_SOURCE_DIR}/talnor/rtp/RtpSession.cpp TARGET_DIRECTORY talnor_engine
               APPEND PROPERTY OBJECT_DEPENDS ${rtp_ignorelist})
endif()
