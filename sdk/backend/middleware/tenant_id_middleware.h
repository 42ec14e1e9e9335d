// The middleware that puts the call's tenant ID, sent by the host in the call's metadata, into the
// call context. Stateless; any thread may call it.
#pragma once

#include <memory>

#include "sdk/backend/middleware/middleware.h"

namespace vontra::sdk::backend {

std::shared_ptr<const HandlerMiddleware> NewTenantIDMiddleware();

}  // namespace vontra::sdk::backend
