#include "app/uEventHandlers.h"

#include "app/uProgressLine.h"
#include "messages/uMessages.h"
#include "platform/uPlatform.h"
#include "platform/uReplaceFile.h"
#include "base/uStrings.h"

namespace {
const std::string AppTag = "APL";

// An outcome that could not be recorded: on standard error, where scripts that read standard
// output are not disturbed, and in the application log.
void Report(TLogWriter& Log, const std::string& Text) {
  ErrorLine(WithoutCode(Text));
  Log.Error(Text, AppTag);
}

// The control file of this outcome. The one of the other outcome goes first: a stale ".ok"
// beside a new ".ko" would read as success. A link at either name is replaced, never followed.
void WriteControlFile(TLogWriter& Log, const std::string& Base, bool Ok) {
  const std::string path = Base + (Ok ? ".ok" : ".ko");
  const std::string opposite = Base + (Ok ? ".ko" : ".ok");
  std::string err;
  if (!Platform::RemoveFile(opposite, &err)) Report(Log, Format(MsgOutcomeNotRemoved, opposite, err));
  if (!Platform::ReplaceFile(path, "", &err)) Report(Log, Format(MsgControlFileNotWritten, path, err));
}

}  // namespace

void ErrorLine(const std::string& Text) {
#ifdef _WIN32
  Platform::StdErrWrite(Text + "\r\n");
#else
  Platform::StdErrWrite(Text + "\n");
#endif
}

void ReportAppLogFailure(const std::string& Path, const std::string& Reason) {
  ErrorLine(WithoutCode(Format(MsgLogNotWritten, Path, Reason)));
}

void OrderItem(THybridApiThread*, const std::string& Item) { Platform::ConsoleWriteLine(Item); }

void OrderStateChange(TLogWriter& Log, THybridApiThread* Sender, THybSendThreadState State) {
  if (State == dtsFinished) {
    Platform::ConsoleWriteLine(Format(MsgOrderClosedConsole, Sender->FileOptionName(), Sender->KodObj()));
    Log.Info(Format(MsgOrderClosed, Sender->FileOptionName(), Sender->KodObj()), AppTag);
    if (Sender->ControlFile() == 1) WriteControlFile(Log, Sender->LogsItem() + Sender->FileOptionName(), true);
  } else if (State == dtsFailed) {
    Platform::ConsoleWriteLine(Format(MsgOrderFailedConsole, Sender->FileOptionName()));
    Log.Error(Format(MsgOrderFailed, Sender->FileOptionName(), Sender->ErrStr()), AppTag);
    if (Sender->ControlFile() == 1) WriteControlFile(Log, Sender->LogsItem() + Sender->FileOptionName(), false);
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
  if (State == dtsFinished) {
    Platform::ConsoleWriteLine(Format(MsgShipmentCreatedConsole, Sender->KodObj()));
    Log.Info(Format(MsgShipmentCreated, Sender->KodObj()), AppTag);
  } else if (State == dtsFailed) {
    Platform::ConsoleWriteLine(Format(MsgShipmentFailedConsole, Sender->FileOptionName()));
    if (Sender->ErrCode() == -35)
      Log.Error(Format(MsgShipmentDuplicate, Sender->FileOptionName(), Sender->ErrStr(), Sender->KodObj()), AppTag);
    else
      Log.Error(Format(MsgShipmentFailed, Sender->FileOptionName(), Sender->ErrStr()), AppTag);
  } else {
    return;
  }
  for (const std::string& problem : Sender->ResultErrors()) {
    // An accepted shipment's unstored answer is the failure's reason, in its record already.
    if (problem == Sender->ErrStr())
      ErrorLine(WithoutCode(problem));
    else
      Report(Log, problem);
  }
}

void InstallHandlers(THybridApiThread& Worker, TLogWriter& Log) {
  Worker.OnItem = OrderItem;
  Worker.OnStateChange = [&Log](THybridApiThread* Sender, THybSendThreadState State) {
    OrderStateChange(Log, Sender, State);
  };
  Worker.OnProgress = [line = std::make_shared<std::unique_ptr<TProgressLine>>()](THybridApiThread*,
                                                                                const THybProgress& Progress) {
    OrderProgress(*line, Progress);
  };
  Worker.OnLogFailure = [&Log](THybridApiThread*, const std::string& Path, const std::string& Reason) {
    Report(Log, Format(MsgLogNotWritten, Path, Reason));
  };
}

void InstallHandlers(TKalvioApiThread& Worker, TLogWriter& Log) {
  Worker.OnItem = ShipmentItem;
  Worker.OnStateChange = [&Log](TKalvioApiThread* Sender, TKalvioSendThreadState State) {
    ShipmentStateChange(Log, Sender, State);
  };
}
