#include "app/uEventHandlers.h"

#include "app/uProgressLine.h"
#include "config/uFunction.h"
#include "messages/uMessages.h"
#include "platform/uPlatform.h"
#include "base/uStrings.h"

namespace {
const std::string AppTag = "APL";
}

void OrderItem(THybridApiThread*, const std::string& Item) { Platform::ConsoleWriteLine(Item); }

void OrderStateChange(TLogWriter& Log, THybridApiThread* Sender, THybSendThreadState State) {
  if (State == dtsFinished) {
    Platform::ConsoleWriteLine(Format(MsgOrderClosedConsole, Sender->FileOptionName(), Sender->KodObj()));
    Log.Info(Format(MsgOrderClosed, Sender->FileOptionName(), Sender->KodObj()), AppTag);
    if (Sender->ControlFile() == 1) CreateEmptyFile(Sender->LogsItem() + Sender->FileOptionName() + ".ok");
  } else if (State == dtsFailed) {
    Platform::ConsoleWriteLine(Format(MsgOrderFailedConsole, Sender->FileOptionName()));
    Log.Error(Format(MsgOrderFailed, Sender->FileOptionName(), Sender->ErrStr()), AppTag);
    if (Sender->ControlFile() == 1) CreateEmptyFile(Sender->LogsItem() + Sender->FileOptionName() + ".ko");
  }
}

void OrderProgress(std::unique_ptr<TProgressLine>& Line, const THybProgress& Progress) {
  if (Progress.Finished) {
    Line.reset();  // clears the line, so the next console line starts on a clean row
    return;
  }
  const std::string& label = Progress.Phase == hppPacking ? MsgProgressPacking : MsgProgressSending;
  if (!Line) Line = std::make_unique<TProgressLine>(label, Progress.Total);
  if (Line->Label() != label || Line->Total() != Progress.Total) Line->SetLabel(label, Progress.Total);
  Line->Update(Progress.Done);
}

void ShipmentItem(TKalvioApiThread*, const std::string& Item) { Platform::ConsoleWriteLine(Item); }

void ShipmentStateChange(TLogWriter& Log, TKalvioApiThread* Sender, TKalvioSendThreadState State) {
  if (State == TKalvioSendThreadState::dtsFinished) {
    Platform::ConsoleWriteLine(Format(MsgShipmentCreatedConsole, Sender->KodObj()));
    Log.Info(Format(MsgShipmentCreated, Sender->KodObj()), AppTag);
  } else if (State == TKalvioSendThreadState::dtsFailed) {
    Platform::ConsoleWriteLine(Format(MsgShipmentFailedConsole, Sender->FileOptionName()));
    if (Sender->ErrCode() == -35)
      Log.Error(Format(MsgShipmentDuplicate, Sender->FileOptionName(), Sender->ErrStr(), Sender->KodObj()), AppTag);
    else
      Log.Error(Format(MsgShipmentFailed, Sender->FileOptionName(), Sender->ErrStr()), AppTag);
  }
}

void InstallHandlers(THybridApiThread& Worker, TLogWriter& Log) {
  Worker.OnItem = OrderItem;
  Worker.OnTerminate = [](TThread*) {};
  Worker.OnStateChange = [&Log](THybridApiThread* Sender, THybSendThreadState State) {
    OrderStateChange(Log, Sender, State);
  };
  Worker.OnProgress = [line = std::make_shared<std::unique_ptr<TProgressLine>>()](THybridApiThread*,
                                                                                const THybProgress& Progress) {
    OrderProgress(*line, Progress);
  };
}

void InstallHandlers(TKalvioApiThread& Worker, TLogWriter& Log) {
  Worker.OnItem = ShipmentItem;
  Worker.OnTerminate = [](TThread*) {};
  Worker.OnStateChange = [&Log](TKalvioApiThread* Sender, TKalvioSendThreadState State) {
    ShipmentStateChange(Log, Sender, State);
  };
}
