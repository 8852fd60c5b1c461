// The fraction of a second as the program's own time texts write it (the archive's time, the
// export's date-times and times): nothing when it is zero, else a point and 3, 6 or 9 digits, as
// many as the value needs. Pure; any thread.
#pragma once

#include <cstdint>
#include <string>

namespace kv::timetext {

// `nanoseconds` must be below 1,000,000,000.
void append_second_fraction(std::uint32_t nanoseconds, std::string& out);

}  // namespace kv::timetext
