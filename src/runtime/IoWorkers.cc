/*
 * Keeps a borrowed event loop supplied with work while a worker exists.
 */
#include "runtime/IoWorkers.h"

namespace Havlo {

IOWorker::IOWorker(EventLoop& loop) : loop_(&loop), guard_(loop) {}

IOWorker::~IOWorker() = default;

void IOWorker::Run() { loop_->Run(); }

}  // namespace Havlo
