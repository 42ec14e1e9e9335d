/*
 * Do reaches the concrete manager through the virtual Get and runs the callback only on success;
 * disposal is an optional ability found at run time.
 */
#include "sdk/backend/instancemgmt/instance.h"

#include <stdexcept>

namespace vontra::sdk::backend::instancemgmt {

errors::Error InstanceManager::Do(const Context& ctx, const PluginContext& pc,
                                  const std::function<void(InstancePtr)>& fn) {
  if (!fn) throw std::invalid_argument("fn cannot be nil");
  auto instance = Get(ctx, pc);
  if (!instance.ok()) return instance.error();
  fn(std::move(instance).value());
  return errors::Error();
}

bool DisposeIfDisposer(const InstancePtr& instance) {
  // The cast crosses from Instance to an unrelated base; a null instance gives null and so returns
  // false.
  auto* disposer = dynamic_cast<InstanceDisposer*>(instance.get());
  if (disposer == nullptr) return false;
  disposer->Dispose();
  return true;
}

}  // namespace vontra::sdk::backend::instancemgmt
