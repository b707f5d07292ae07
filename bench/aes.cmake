oxlen_bench(aes LIBS core OpenSSL::Crypto)
