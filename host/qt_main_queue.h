#pragma once
// The main queue while the Qt host runs: work runs on the Qt GUI thread, in
// deadline order with FIFO among equal deadlines (the same rules as every
// other queue), woken by queued invocations and precise single-shot timers.
// Create it on the GUI thread after the QApplication; uninstall it before the
// QApplication goes (work still pending then is dropped).

#include <memory>

#include "platform/dispatch.h"

namespace arbelune::host {

std::shared_ptr<platform::DispatchQueue> makeQtMainQueue();

}  // namespace arbelune::host
