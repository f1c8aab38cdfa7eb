#pragma once
// Every text that the windows show (the engine's own texts live in engine/texts.h).

namespace kartolov::ui::texts {

inline constexpr wchar_t kTitle[] = L"Картолов";

// The main window.
inline constexpr wchar_t kOpenFile[] = L"Открыть файл...";
inline constexpr wchar_t kExit[] = L"Выход";
inline constexpr wchar_t kAbout[] = L"О Программе...";
inline constexpr wchar_t kOpenFolder[] = L"Открыть папку";
inline constexpr wchar_t kFileLabel[] = L"Файл:";
inline constexpr wchar_t kPicturesLabel[] = L"Рисунки:";
inline constexpr wchar_t kFolderLabel[] = L"Папка:";
inline constexpr wchar_t kMnuFile[] = L"Файл";
inline constexpr wchar_t kMnuFileOpenPic[] = L"Открыть рисунок";
inline constexpr wchar_t kMnuFileOpenDir[] = L"Открыть папку";

// The Open dialog.
inline constexpr wchar_t kAllFilesFilter[] = L"Все файлы (*.*)\0*.*\0";

// The About box.
inline constexpr wchar_t kAboutCaption[] = L"О Программе ";
inline constexpr wchar_t kVersionWord[] = L".EXE  Версия ";
inline constexpr wchar_t kCopyright[] = L"© 2025 Разработчики Картолова";
inline constexpr wchar_t kEmailLabel[] = L"E-mail:";
inline constexpr wchar_t kEmail[] = L"kartolov@example.org";
inline constexpr wchar_t kThanks[] =
    L"Спасибо всем, кто присылал свои файлы, чтобы Картолов находил больше рисунков";
inline constexpr wchar_t kOk[] = L"ОК";

// Why a picture could not be opened, by the shell's result.
inline constexpr wchar_t kFileNotFound[] = L"Указанный файл не найден";
inline constexpr wchar_t kPathNotFound[] = L"Указанный путь не найден";
inline constexpr wchar_t kBadFormat[] =
    L"Указанный исполняемый файл (.EXE) так или иначе недействителен";
inline constexpr wchar_t kSharingViolation[] = L"Произошла ошибка совместного доступа";
inline constexpr wchar_t kAssocIncomplete[] =
    L"Ассоциация имени файла является или неполной или недействительной";
inline constexpr wchar_t kDdeTimeout[] =
    L"Операция DDE не была закончена, потому что истекло время запроса";
inline constexpr wchar_t kDdeFail[] = L"Операция ПРЯМОГО ВВОДА ДАННЫХ потерпела неудачу";
inline constexpr wchar_t kDdeBusy[] =
    L"Операция ПРЯМОГО ВВОДА ДАННЫХ(DDE) не может работать, потому что другие действия ПРЯМОГО "
    L"ВВОДА ДАННЫХ находятся в процессе";
inline constexpr wchar_t kNoAssoc[] = L"Нет никакой программы, связанной с указанным типом файла";
inline constexpr wchar_t kOpenFailed[] = L"Ошибка при открытии файла";

}  // namespace kartolov::ui::texts
