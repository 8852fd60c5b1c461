// Compiles the precompiled standard headers that every library reuses (cmake/kv.cmake).
