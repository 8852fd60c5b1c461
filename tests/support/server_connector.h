// A connector that reaches servers, for one test or fixture: the program's real connector, with
// the trusted roots it gathers kept in a temporary folder of its own that goes with it. Any thread
// may open sessions through it; it lives as long as its last owner.
#pragma once

#include <memory>

#include "database/connector.h"
#include "env/env.h"
#include "env/temp_folder.h"

namespace kv::test {

inline std::shared_ptr<database::Connector> server_connector() {
  struct Owned {
    env::TempFolder temp{env::Env::posix(), env::temp_folder_base(env::Env::posix())};
    database::RealConnector connector{env::Env::posix(), temp};
  };
  auto owned = std::make_shared<Owned>();
  return {owned, &owned->connector};
}

}  // namespace kv::test
