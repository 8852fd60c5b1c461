// For tests only: undoes `stop_staged_outputs`, so that the tests of one process that stop the
// outputs leave them working for the next. The program itself never resumes them. Any thread.
#pragma once

namespace kv::env {

void resume_staged_outputs();

}  // namespace kv::env
