#include "upload/byte_sink.h"

#include "files/atomic_write.h"

namespace kv::upload {

std::expected<void, std::string> FdSink::write(std::string_view bytes) { return files::write_all(fd_, bytes); }

}  // namespace kv::upload
