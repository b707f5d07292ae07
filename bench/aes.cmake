oxlen_bench(aes OWN_MAIN LIBS core OpenSSL::Crypto)
