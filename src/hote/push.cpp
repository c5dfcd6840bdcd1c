#include "hote/push.h"

namespace tovani::hote {

std::shared_ptr<Push> sansPush() { return std::make_shared<PushMuet>(); }

}  // namespace tovani::hote
