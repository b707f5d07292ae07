oxlen_fuzz(xml_reader LIBS core)
