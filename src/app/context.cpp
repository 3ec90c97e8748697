/*
 * Ends the context's lifetime first, waiting out a background round in progress.
 */
#include "app/context.h"

#include "crash/reporter.h"

namespace mirelo {

AppContext::~AppContext() {
  lifetime->end();
  forget_crash_app(this);
}

}  // namespace mirelo
