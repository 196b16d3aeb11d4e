// Every console and log text of the client. Czech, used exactly as written.
// A text that begins with a code ("[nnn] ") is logged with it and shown on the console without it.
#pragma once

#include <string>

inline const std::string MsgAppStart = "Start aplikace";
inline const std::string MsgAppEnd = "Konec aplikace";
inline const std::string MsgNoSwitchF = "Nebyl nalezen přepínač -f, který definuje konfigurační soubor zakázky.";
inline const std::string MsgNoOrderFiles = "Nebyl nalezen konfigurační soubor/y se zakázkou.";
inline const std::string MsgOrderFileMissing = "Neexistuje cesta ke konfiguračnímu souboru %s.";
inline const std::string MsgNoOrderFileLeft = "Počet souborů s konfigurací zakázky je 0.";
inline const std::string MsgShipmentFileMissing = "PDF soubor %s neexistuje.";
inline const std::string MsgNoShipmentFileLeft = "Počet PDF souborů je 0.";
inline const std::string MsgNoUserName = "Nebylo zadáno uživatelské jméno";
inline const std::string MsgNoPassword = "Nebylo zadáno uživatelské heslo";
inline const std::string MsgDirNotCreated = "Nepodařilo se vytvořit adresář: %s";
inline const std::string MsgNewVersion = "[100] Byla nalezena nová verze aplikace č. %s";
inline const std::string MsgUpgradeFailed = "Aktualizace selhala";
inline const std::string MsgOrderClosedConsole = "Zakázka %s byla uzavřena pod číslem %s";
inline const std::string MsgOrderClosed = "[150] Zakázka %s byla přenesena a uzavřena pod číslem %s";
inline const std::string MsgOrderFailedConsole = "Nepodařilo se zpracovat zakázku %s";
inline const std::string MsgOrderFailed = "[900] Nepodařilo se zpracovat zakázku %s. Chyba: %s";
inline const std::string MsgShipmentCreatedConsole = "Zásilka byla založena pod číslem %s";
inline const std::string MsgShipmentCreated = "[150] Zásilka byla přenesena a založena pod číslem %s";
inline const std::string MsgShipmentFailedConsole = "Nepodařilo se zpracovat zásilku %s";
inline const std::string MsgShipmentFailed = "[900] Nepodařilo se zpracovat zásilku %s. Chyba: %s";
inline const std::string MsgShipmentDuplicate = "[900] Nepodařilo se zpracovat zásilku %s. Chyba: %s. Zásilka byla již odesláná pod číslem %s";
inline const std::string MsgThreadStart = "[000] Start vlákna ";
inline const std::string MsgPassOn = "[006] %s";
inline const std::string MsgConfigError = "[101] Chyba v konfiguračním souboru";
inline const std::string MsgConfigNotRead = "[102] Nepodařilo se načíst konfigurační soubor %s.";
inline const std::string MsgConfigNoUser = "[104] Není vyplněno uživatelské jméno";
inline const std::string MsgConfigNoPassword = "[105] Není vyplněno uživatelské heslo";
inline const std::string MsgConfigNoStandZak = "[106] Není vyplněna standardní zakázka";
inline const std::string MsgFileNotRead = "[107] Nepodařilo se načíst soubor %s.";
inline const std::string MsgCompress = "[110] Komprese dat";
inline const std::string MsgFileAdded = "[111] Přidán soubor %s";
inline const std::string MsgCompressFailed = "[112] Nepodařila se komprese dat. Chyba: %s";
inline const std::string MsgConnect = "[120] Spojení k serveru";
inline const std::string MsgHashMade = "[121] Vygenerován HASH pro přenos %s";
inline const std::string MsgConnectFailed = "[122] Nepodařilo se připojit k serveru. Chyba: %s";
inline const std::string MsgAnswerFailed = "[123] Nepodařilo se načíst odpověď ze serveru. Chyba: %s";
inline const std::string MsgSendVolume = "[130] Odesílání souboru %s (%d/%d)";
inline const std::string MsgSendVolumeRetry = "[131] Pokus č. %d o odeslání souboru %s (%d/%d)";
inline const std::string MsgSendVolumeFailed = "[132] Nepodařilo se přenést soubor na server %s. Chyba: %s";
inline const std::string MsgSendVolumesFailed = "[133] Nepodařil se přenos souborů";
inline const std::string MsgSendAnswerFailed = "[134] Nepodařilo se načíst odpověď ze serveru. Chyba: %s";
inline const std::string MsgCloseOrder = "[140] Uzavírání zakázky";
inline const std::string MsgCloseOrderRetry = "[141] Uzavírání zakázky, pokus č. %d";
inline const std::string MsgCloseAnswerFailed = "[142] Nepodařilo se načíst odpověď ze serveru. Chyba: %s";
inline const std::string MsgCloseConnectFailed = "[143] Nepodařilo se připojit k serveru. Chyba: %s";
inline const std::string MsgCloseFailed = "[144] Nepodařilo se uzavřít zakázku";
inline const std::string MsgOrderTransferred = "[150] Zakázka byla přenesena a uzavřena pod číslem %s";
inline const std::string MsgSendFile = "[130] Odesílání souboru %s";
inline const std::string MsgSendFileRetry = "[131] Pokus č. %d o odeslání souboru %s";
inline const std::string MsgSendFileFailed = "[132] Nepodařilo se přenést soubor na server %s. Chyba: %s";
inline const std::string MsgSendFileGiveUp = "[133] Nepodařil se přenos souboru";

// Labels of the progress line drawn on a terminal (standard error) while an order is packed
// and while a volume is uploaded.
inline const std::string MsgProgressPacking = "Komprese";
inline const std::string MsgProgressSending = "Odesílání";

// Why an outside file is not read, or a document line of an order names no document; these
// follow "Chyba: " or a file's name in the records above.
inline const std::string MsgNotRegularDirectory = "je to složka, ne soubor";
inline const std::string MsgNotRegularFifo = "je to roura (FIFO), ne běžný soubor";
inline const std::string MsgNotRegularDevice = "je to zařízení, ne běžný soubor";
inline const std::string MsgNotRegularSocket = "je to soket, ne běžný soubor";
inline const std::string MsgNotRegularOther = "není to běžný soubor";
inline const std::string MsgReadStopped = "čtení bylo přerušeno požadavkem na ukončení";
inline const std::string MsgOrderFileNotText =
    "soubor není textový: obsahuje nulové bajty (binární soubor, nebo UTF-16 bez značky BOM)";
inline const std::string MsgOrderFileEmpty = "konfigurační soubor je prázdný";
inline const std::string MsgPatternWithoutFolder = "vzor souborů neuvádí složku";
inline const std::string MsgFolderNameEmpty = "název složky je prázdný";
inline const std::string MsgFolderMissing = "složka %s neexistuje";
inline const std::string MsgFolderNotRead = "nelze číst složku %s: %s";
inline const std::string MsgDocumentIsOrderFile = "je to sám konfigurační soubor zakázky, ten se jako dokument neodesílá";
inline const std::string MsgNoDocuments = "zakázka neuvádí žádný dokument (řádek soubor=)";
inline const std::string MsgVolumeFolderNotCreated = "nelze vytvořit složku pro svazky v %s: %s";
inline const std::string MsgConfigNotReadBecause = "[102] Nepodařilo se načíst konfigurační soubor %s. Chyba: %s";
inline const std::string MsgFileNotReadBecause = "[107] Nepodařilo se načíst soubor %s. Chyba: %s";

// The text without its leading code "[nnn] " (six characters); texts without a code stay whole.
std::string WithoutCode(const std::string& Text);

// Outcomes that could not be recorded: said on standard error (without the code) and in the
// application log. Arguments: the file's path and the system's reason.
inline const std::string MsgControlFileNotWritten = "[160] Nepodařilo se zapsat kontrolní soubor %s. Chyba: %s";
inline const std::string MsgResultFileNotWritten = "[161] Nepodařilo se uložit odpověď služby do souboru %s. Chyba: %s";
// An accepted shipment whose answer could not be stored: its numbers are kept here instead.
// Arguments: shipment number, posting number, path, reason.
inline const std::string MsgShipmentNotStored =
    "[162] Zásilka byla přijata pod číslem %s, podací číslo %s, ale odpověď se nepodařilo uložit do souboru %s. "
    "Chyba: %s";
// A file of the opposite outcome, left by an earlier run, that could not be removed.
inline const std::string MsgOutcomeNotRemoved = "[163] Nepodařilo se odstranit soubor %s s opačným výsledkem. Chyba: %s";
inline const std::string MsgLogNotWritten = "[164] Nepodařilo se zapisovat do logu %s. Chyba: %s";
// A later input whose result files would replace those of an earlier input of the same run.
// Arguments: the later input, the folder of the result files, the earlier input.
inline const std::string MsgResultNameTaken =
    "[165] Soubor %s se neodesílá: jeho výsledek by ve složce %s přepsal výsledek souboru %s zadaného dříve v tomto "
    "běhu.";
// Reasons of an opening answer without a usable transfer hash.
inline const std::string MsgHashMissing = "Odpověď serveru neobsahuje HASH přenosu";
inline const std::string MsgHashLength = "HASH přenosu má %d znaků místo 40";
inline const std::string MsgOpeningRefused = "Server odmítl otevřít přenos (hodnota %s) bez popisu";
// Why a run that does nothing did nothing, said on standard error and in the application log.
inline const std::string MsgUnknownCommand = "Neznámý příkaz %s. Příkazy jsou orvel, kalvio a upgrade; nápovědu vypíše zentrik --help";
inline const std::string MsgNoCommand = "Nebyl zadán příkaz orvel, kalvio ani upgrade; nápovědu vypíše zentrik --help";
inline const std::string MsgOptionWithoutValue = "Přepínač %s se nepoužije: hodnota se píše hned za „=“, např. %s=hodnota";
// Why an upgrade failed: the record logged after MsgUpgradeFailed, with its step's code.
inline const std::string MsgUpgradeDownloadFailed = "[170] Nepodařilo se stáhnout balíček aktualizace. Chyba: %s";
inline const std::string MsgUpgradeUnpackFailed = "[171] Nepodařilo se rozbalit balíček aktualizace. Chyba: %s";
inline const std::string MsgUpgradeRefused = "[172] Balíček aktualizace byl odmítnut. Chyba: %s";
inline const std::string MsgUpgradeInstallFailed = "[173] Nepodařilo se připravit instalaci aktualizace. Chyba: %s";
inline const std::string MsgUpgradeStopped = "[174] Aktualizace byla přerušena na žádost o ukončení aplikace";
// The reasons those records carry.
inline const std::string MsgUpgradeNoVersion = "služba nenabídla žádnou verzi";
inline const std::string MsgUpgradeNoTempFile = "nelze vytvořit dočasný soubor ve složce %s";
inline const std::string MsgUpgradeFileNotWritten = "nelze zapsat soubor %s: %s";
inline const std::string MsgUpgradeFileNotCopied = "nelze zkopírovat %s do %s: %s";
inline const std::string MsgUpgradeFileNotDeleted = "nelze smazat soubor %s: %s";
inline const std::string MsgUpgradeDirNotCreated = "nelze vytvořit složku %s: %s";
inline const std::string MsgUpgradeDirNotCleared = "nelze odstranit pozůstatky předchozí aktualizace ve složce %s";
inline const std::string MsgPackageNotOpened = "archiv nelze otevřít: %s";
inline const std::string MsgPackageDamaged = "poškozený archiv: %s";
inline const std::string MsgPackageNotWritten = "nelze zapsat %s: %s";
inline const std::string MsgPackageStopped = "přerušeno na žádost o ukončení";
inline const std::string MsgPackageEntryOutside = "položka mimo cílovou složku: %s";
inline const std::string MsgPackageEntryInPlaceOfFolder = "položka na místě cílové složky: %s";
inline const std::string MsgPackageLinkOutside = "odkaz mimo cílovou složku: %s -> %s";
inline const std::string MsgPackageTooLarge = "položky balíčku mají po rozbalení %d bajtů, povoleno je nejvýše %d bajtů";
inline const std::string MsgPackageNoSpace = "položky balíčku mají po rozbalení %d bajtů, na disku je volných jen %d bajtů";
inline const std::string MsgPackageOutgrows = "rozbalená data přesáhla %d bajtů";
inline const std::string MsgPackageEntryTooLarge = "položka %s má víc než %d bajtů";
inline const std::string MsgPackageNoList = "v balíčku chybí seznam update.list";
inline const std::string MsgPackageListEmpty = "seznam update.list je prázdný";
inline const std::string MsgPackageMoveTargetOutside = "soubor by byl přesunut do %s, mimo instalační složku %s";
inline const std::string MsgPackageMoveSourceOutside = "soubor by byl přesunut z %s, mimo složku aktualizace %s";
inline const std::string MsgPackageForeignProgram = "balíček obsahuje program pro jiný systém: %s";
inline const std::string MsgPackageNotChecked = "rozbalený balíček nelze zkontrolovat: %s";
inline const std::string MsgPackageProgramByForeign = "program %s by byl nahrazen programem pro jiný systém: %s";
inline const std::string MsgPackageProgramByData = "program %s by byl nahrazen souborem, který není programem: %s";
