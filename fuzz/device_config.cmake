oxlen_fuzz(device_config LIBS platform_kernel)
