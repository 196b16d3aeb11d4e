// Reactions to the workers' events: the progress text as a console line; the final states as
// console lines, application log records and, for orders, the ".ok"/".ko" control files.
// The state handlers run in the main thread (the worker waits); they keep no state.
// Whatever outcome could not be recorded (a control file, a stored answer, a log) is said on
// standard error and, where it can be, in the application log.
#pragma once

#include <memory>
#include <string>

#include "order/uHybridThread.h"
#include "letter/uKalvioThread.h"
#include "logging/uLog.h"

// One line on standard error.
void ErrorLine(const std::string& Text);
// Receiver of the application log's own write failure: standard error is all that is left.
void ReportAppLogFailure(const std::string& Path, const std::string& Reason);

void OrderItem(THybridApiThread* Sender, const std::string& Item);
void OrderStateChange(TLogWriter& Log, THybridApiThread* Sender, THybSendThreadState State);
// Draws the progress of packing and uploading as one line on standard error when that is a
// terminal; Line is the line of the phase under way, gone once the phase has finished.
class TProgressLine;
void OrderProgress(std::unique_ptr<TProgressLine>& Line, const THybProgress& Progress);

void ShipmentItem(TKalvioApiThread* Sender, const std::string& Item);
void ShipmentStateChange(TLogWriter& Log, TKalvioApiThread* Sender, TKalvioSendThreadState State);

// Installs the three handlers on a worker before it is started.
void InstallHandlers(THybridApiThread& Worker, TLogWriter& Log);
void InstallHandlers(TKalvioApiThread& Worker, TLogWriter& Log);
