#include "app/context.h"

#include "crash/reporter.h"

namespace mirelo {

AppContext::~AppContext() { forget_crash_app(this); }

}  // namespace mirelo
