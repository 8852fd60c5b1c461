/*
 * Passes a sink's bytes to its file descriptor and answers `write_all`'s outcome.
 */
#include "upload/byte_sink.h"

#include "core/fd_write.h"

namespace kv::upload {

std::expected<void, std::string> FdSink::write(std::string_view bytes) { return write_all(fd_, bytes); }

}  // namespace kv::upload
