#pragma once
// The one interface to the operating system. Code outside src/platform/ reaches
// the system only through what is declared here; src/platform/linux/ implements it.

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "platform/platform_errors.h"

class QWidget;

namespace platform {

// ---- paths -------------------------------------------------------------------
// Folder separator; every folder the program hands around ends with it.
inline constexpr char PathSeparator = '/';
// File extension of shell links.
inline const QString LinkExtension = QStringLiteral(".desktop");

// `path` with exactly one trailing separator.
QString withTrailingSeparator(const QString& path);
// `path` without trailing separators ("/" stays "/"): the entry a folder path names.
QString withoutTrailingSeparator(const QString& path);
// Whether the entry itself exists (a folder path may end with a separator): a link
// counts even when what it points to is gone.
bool entryExists(const QString& path);

// ---- process -----------------------------------------------------------------
// The program's arguments, without the program name.
QStringList commandLineArguments();
// Splits a parameter text into arguments: white space separates, double quotes group and are removed.
QStringList splitCommandLine(const QString& text);
// Full path and bare file name (name and extension) of the running executable.
QString executablePath();
QString executableFileName();
// The path to read `path` through: the running image when `path` names the running
// program's own file, which may have been replaced or deleted since the start (the
// setup downloaded again under the same name while it runs); else `path` itself.
QString readableProgramFile(const QString& path);
void setCurrentThreadName(const QString& name);
// The operating system's identifier of the calling thread.
quint64 currentThreadId();
void setApplicationTitle(const QString& title);
// Whether standard error goes to a terminal (not to a file or a pipe).
bool standardErrorIsTerminal();
QString applicationTitle();

// ---- locale ------------------------------------------------------------------
// The system language as a Windows language identifier (0x0409 when unknown).
quint16 systemDefaultLangId();
// The 8-bit code page of the system language (1251 for Cyrillic languages, else 1252).
quint16 ansiCodePage();
// Text in an 8-bit code page (0: ansiCodePage()); characters it lacks become "?".
QByteArray encodeCodePage(const QString& text, int codePage = 0);
QString decodeCodePage(const QByteArray& bytes, int codePage = 0);
// The name of a Windows code page as written in XML declarations ("windows-1251"),
// and back (0 when unknown).
QString codePageName(int codePage);
int codePageFromName(const QString& name);

// ---- folders and files ---------------------------------------------------------
// The per-user private temporary folder, with a trailing separator.
// Throws ETempFolderError when the folder is not private to the user.
QString systemTempPath();
// The setup's own folder in the user's cache (XDG cache home), private to the user
// (mode 0700), with a trailing separator; empty when it cannot be made or is not private.
QString userCacheFolder();
// Shell folders: 16 desktop, 2 programs menu, 26 roaming app data, 28 local app data.
// Empty when the folder is unknown.
QString specialFolder(int csidl);
// Throws EFolderNameError when a folder the program works in (the home, data,
// configuration or temporary folder named by the environment) has a name that is not
// valid UTF-8: such a name cannot be written back byte for byte, and the program would
// install beside it instead of into it.
void checkUserFolderNames();
// Creates a folder with its missing parents; true when it exists afterwards.
bool forceDirectories(const QString& path);
// A hint that the folder (a native path) tops a tree of its own: the file system places
// the folders made in it where the disk has room, not beside it. ext4 without a journal
// passes over every inode freed in the last minute while it looks for a free one near a
// folder, so a tree made where another was just deleted would take many times as long.
// Nothing happens where the file system takes no such hint.
void markTreeTop(const QByteArray& folder);
// Deletes a folder with everything in it. Symbolic links are removed, never followed,
// and a folder on another file system or mount (a bind or network mount inside the
// tree) is never entered, nor is a folder the user cannot read and search (what it
// holds was never seen, so it is never deleted unseen); a read-only folder is opened
// for writing to empty it. Entries that cannot be deleted, and such folders, are left
// where they are with their modes and returned.
QStringList deleteTree(const QString& path);
// One entry of a folder's listing: its name, and whether it is a folder itself (a link
// to a folder is not one), as the listing tells without another look at the entry.
struct FolderEntry {
    QString name;
    bool folder = false;
};
// The entries of a folder (hidden ones too, without "." and ".."), sorted by name;
// nothing when the user cannot read and search the folder, since an empty listing would
// then hide what it holds.
std::optional<std::vector<FolderEntry>> folderEntries(const QString& folder);
// The permission bits of an entry itself (a link is not followed), with the set-id and
// sticky bits; nothing when it is missing.
std::optional<unsigned> entryMode(const QString& path);
// Gives a file or folder exactly the permission bits `mode`; false on failure.
bool setEntryMode(const QString& path, unsigned mode);
// What tells that a file's bytes are as they were without reading them: any write moves
// its modification time, and the change time moves with every change of the file that
// nobody can set back.
struct FileStamp {
    qint64 size = -1;
    qint64 modifiedNs = 0;
    qint64 changedNs = 0;
    quint64 inode = 0;
    bool operator==(const FileStamp&) const = default;
};
// The stamp of the regular file at `path` (a link is not followed); nothing for anything else.
std::optional<FileStamp> fileStamp(const QString& path);
// The stamps of the files below one folder, each looked up from the folder instead of from
// the root (an installation's files lie many folders deep). Used by several threads at once.
class FolderStamps {
public:
    explicit FolderStamps(const QString& folder);
    ~FolderStamps();
    FolderStamps(const FolderStamps&) = delete;
    FolderStamps& operator=(const FolderStamps&) = delete;
    // As fileStamp(folder + relative).
    std::optional<FileStamp> of(const QString& relative) const;

private:
    QString m_folder;
    int m_fd = -1;
};

// Puts the folder `staging` at `target` in one step: an existing `target` is exchanged
// with it (the old tree is then found at `staging`), a missing one is created by the
// rename. Both must be on one file system. Throws EInOutError with the system's reason.
void swapFolderInto(const QString& staging, const QString& target);
// Renames a file over `to` in one step (never over a folder); false on failure.
bool replaceFile(const QString& from, const QString& to);
// A file without a name in the folder of `path` (a native path), open for reading and
// writing, or -1 where the file system makes none. Making it does not hold the folder's
// lock while the file system looks for a free inode, and a file written so appears only
// once it is whole and named: a killed run leaves nothing.
int createUnnamedFile(const QByteArray& path, unsigned mode);
// Gives the unnamed file `fd` the name `path`, replacing a file of that name; false (with
// errno set) on failure. A file system that will not name it (it has no links) gets its
// bytes in a file made by name, and createUnnamedFile answers -1 for the rest of the run.
bool nameUnnamedFile(int fd, const QByteArray& path);
// Renames a file or folder unless `to` exists; one step on one file system.
bool renameNoReplace(const QString& from, const QString& to);
// Makes `to` another name of the file `from` (a hard link), a copy of a symbolic link,
// or, where the file system cannot link, a copy of the file with its mode. False on failure.
bool duplicateEntry(const QString& from, const QString& to);
// Bytes that the current user may still write on the file system holding `path`;
// nothing when it cannot be told.
std::optional<qint64> freeSpace(const QString& path);
// The user's file-creation mask (umask), read without changing it.
unsigned fileCreationMask();
// Narrows the mode of a file the program wrote by the user's umask, as the system narrows
// a file it creates: for a file that replaced another and took over that file's mode.
void applyCreationMask(const QString& file);

// One run at a time: an exclusive lock on a file, released when the object goes (or
// the process ends, whatever ends it).
class FileLock {
public:
    // Tries for up to `waitMs` milliseconds; nullptr when another process holds it.
    // Throws EInOutError when the lock file cannot be opened.
    static std::unique_ptr<FileLock> acquire(const QString& path, int waitMs);
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

private:
    explicit FileLock(int fd) : m_fd(fd) {}
    int m_fd;
};

// ---- dialogs -------------------------------------------------------------------
enum MessageBoxFlags : unsigned {
    MB_OK = 0x0,
    MB_YESNO = 0x4,
    MB_ICONERROR = 0x10,
    MB_ICONQUESTION = 0x20,
    MB_ICONWARNING = 0x30,
    MB_ICONINFORMATION = 0x40,
};
enum MessageBoxResult : int { IDOK = 1, IDCANCEL = 2, IDYES = 6, IDNO = 7 };

// Every dialog of the program passes through one handler, which tests and
// unattended runs replace.
class DialogHandler {
public:
    virtual ~DialogHandler() = default;
    // Shows a message box with the flags' icon and buttons; returns the button chosen.
    virtual int messageBox(QWidget* owner, const QString& caption, const QString& text, unsigned flags) = 0;
    // Lets the user pick a folder, starting at `startFolder`; nothing when cancelled.
    virtual std::optional<QString> chooseFolder(QWidget* owner, const QString& title,
                                                const QString& startFolder) = 0;
};
DialogHandler& dialogs();
// Replaces the handler (nullptr restores the interactive one); returns the previous one.
DialogHandler* setDialogHandler(DialogHandler* handler);
// Whether windows can be shown to a person (false on the offscreen platform).
bool hasDisplay();

// ---- per-user registry -----------------------------------------------------------
// Keys are written with "\" ("Software\Shell\vrnsetup\BrowseForFolder\"); an empty
// value name addresses the key's default value.
// Reads a string value; nothing when the key or value is missing.
// Throws ERegistryException when the value is not a string.
std::optional<QString> readRegistryString(const QString& key, const QString& valueName);
void writeRegistryString(const QString& key, const QString& valueName, const QString& value);
// True when the value existed and was deleted, false when it was missing.
// Throws ERegistryException when it exists but cannot be deleted.
bool deleteRegistryValue(const QString& key, const QString& valueName);
// Creates the key when it is missing; an existing key and its values stay as they are.
// Throws ERegistryException when the key cannot be created.
void createRegistryKey(const QString& key);

// ---- shell links -----------------------------------------------------------------
// How a link shows itself: an icon of the user's icon theme (by name), a comment used
// when the link has no description, and the menu categories of a link to a program.
struct ShellLinkLook {
    QString icon;
    QString comment;
    QStringList categories;
};
// Writes a link file at `linkPath` to an executable, document or web address.
// False when the file cannot be written (a missing folder, no access).
bool writeShellLink(const QString& target, const QString& linkPath, const QString& description,
                    const QString& arguments, const ShellLinkLook& look = {});
// Marks a link on the desktop as one the user trusts to start, where the desktop offers
// a standard way to say so; does nothing where it does not.
void markShellLinkTrusted(const QString& linkPath);

// ---- programs menu and icons ----------------------------------------------------------
// Installs a PNG image as the icon `name` of the user's icon theme, scaled into a square.
// Throws EFCreateError when the image cannot be read or the icon cannot be written.
void installIcon(const QString& name, const QByteArray& png);
// Makes a folder of the programs menu (specialFolder(2)) show as one submenu with the
// title and icon given, holding the links in it. Throws EFCreateError on failure.
void registerMenuFolder(const QString& folder, const QString& title, const QString& icon);
// Removes what installIcon and registerMenuFolder added (the menu folder itself stays
// the caller's); returns what could not be deleted.
QStringList removeIcon(const QString& name);
QStringList unregisterMenuFolder(const QString& folder);

// ---- executable resources -----------------------------------------------------
// A resource of type RCDATA, named (matched without regard to case) or numbered.
struct ResourceId {
    QString name;
    int id = -1;
    static ResourceId named(const QString& name) { return {name, -1}; }
    static ResourceId numbered(int id) { return {QString(), id}; }
    // "NAME" or "#100".
    static ResourceId fromText(const QString& text);
    bool isNumbered() const { return id >= 0; }
    QString text() const;
    bool matches(const ResourceId& other) const;
};
struct ResourceEntry {
    ResourceId id;
    qint64 size = 0;
};
// The running program's own file (executablePath()) is read from the running image, so
// its resources stay readable when the file on disk is replaced or deleted.
// The resources of an executable file; empty when it has none.
// Throws EInOutError when its table is damaged.
QList<ResourceEntry> listResources(const QString& exePath);
// Throws EResNotFound ("Resource <name> not found").
QByteArray readResource(const QString& exePath, const ResourceId& id);
// Streams a resource into a file, creating it or replacing it once the new content is complete.
// With `copied`, the file is written in place and `copied` hears the bytes written so far
// and the resource's size as they land, so that another thread can read them meanwhile
// (the caller writes a part file and renames it when whole).
// Throws EResNotFound, or EFCreateError when the file cannot be written or is the executable itself.
void extractResource(const QString& exePath, const ResourceId& id, const QString& targetFile,
                     const std::function<void(qint64 copied, qint64 size)>& copied = {});

// Adds or replaces resources of another executable file. Nothing changes on disk
// until commit(); an update destroyed without commit() is discarded.
class ResourceUpdate {
public:
    explicit ResourceUpdate(const QString& exePath);
    ~ResourceUpdate();
    ResourceUpdate(const ResourceUpdate&) = delete;
    ResourceUpdate& operator=(const ResourceUpdate&) = delete;
    void add(const ResourceId& id, const QByteArray& data);
    // Streams the file's bytes; the file is read at commit().
    void addFile(const ResourceId& id, const QString& file);
    // Holds an exclusive lock on the executable until the new file is in place, so a
    // concurrent update waits and then builds on this one.
    void commit();

private:
    struct Private;
    std::unique_ptr<Private> d;
};

// A new executable file written in one pass at `target`: a copy of `exePath` without
// its resources `leftOut`, to which resources are then appended, their bytes as they
// come. The file is the caller's own until finish() has written the table (a part file
// renamed into place afterwards); destroyed before, it is removed.
// Throws EFCreateError or EInOutError with the system's reason.
class ResourceWriter {
public:
    ResourceWriter(const QString& exePath, const QString& target, const QList<ResourceId>& leftOut);
    ~ResourceWriter();
    ResourceWriter(const ResourceWriter&) = delete;
    ResourceWriter& operator=(const ResourceWriter&) = delete;
    // Begins resource `id` at the end of the file, or begins the one begun last again.
    void begin(const ResourceId& id);
    // Appends `count` bytes of the open file `fd` from `offset` to the resource begun last.
    void append(int fd, qint64 offset, qint64 count);
    // Appends the whole file as resource `id`.
    void appendFile(const ResourceId& id, const QString& file);
    // Writes the table and flushes the file to disk.
    void finish();

private:
    struct Private;
    std::unique_ptr<Private> d;
};

// ---- programs ------------------------------------------------------------------
// Force-ends the current user's processes whose executable file is called `exeBaseName`
// (the name of the file behind /proc/<pid>/exe, or argv[0]'s when that link cannot be
// read). Never the running process itself, never another user's process. Then waits,
// at most `maxWaitMs`, while a process it ended is still alive, so that the files they
// held are free; nothing is waited for when nothing was running.
void killUserProcesses(const QString& exeBaseName, int maxWaitMs = 0);
// The shell's "Open": an executable file is started detached with `arguments`; any other
// file or a web address goes to xdg-open (the arguments are then dropped).
bool startDetached(const QString& file, const QStringList& arguments = {});

// A program started by startProgram. Belongs to the thread that started it, whose
// message pump notices the program's end; destroying it while the program runs ends it.
class StartedProgram {
public:
    ~StartedProgram();
    StartedProgram(const StartedProgram&) = delete;
    StartedProgram& operator=(const StartedProgram&) = delete;
    bool isRunning();
    // The exit code once the program has ended; -1 when it crashed.
    int exitCode() const;

private:
    StartedProgram();
    struct Private;
    std::unique_ptr<Private> d;
    friend std::unique_ptr<StartedProgram> startProgram(const QString&, const QStringList&);
};
// Starts a program as the shell's "Open" does (see startDetached), keeping a handle for
// polling its end; nullptr when it cannot be started.
std::unique_ptr<StartedProgram> startProgram(const QString& file, const QStringList& arguments);

// ---- files and system facts -----------------------------------------------------
// Renames or moves a file; false when the target exists or the move fails.
bool moveFile(const QString& from, const QString& to);
// Copies a file, replacing the target (also while the target is a running program) and
// giving it the source's permissions narrowed by the user's umask, so an executable stays
// executable and is no more open to others than any file the user makes. False on failure;
// a failed copy leaves the old target as it was.
bool copyFile(const QString& from, const QString& to);
// The same copy made ahead, without a name, on the file system of `folder`: it appears
// only when named, so that a run that ends first leaves nothing of it. Making it takes the
// room for all of the copy at once; where the file system makes no such file or has no
// room, there is nothing to copy into.
class UnnamedCopy {
public:
    UnnamedCopy() = default;
    UnnamedCopy(const QString& from, const QString& folder);
    UnnamedCopy(UnnamedCopy&& other) noexcept;
    UnnamedCopy& operator=(UnnamedCopy&& other) noexcept;
    ~UnnamedCopy();
    // The bytes the copy holds on disk already; 0 when there is nothing to copy into.
    qint64 reservedBytes() const { return m_fd < 0 ? 0 : m_reserved; }
    // Copies the bytes and the mode and flushes them to disk; false, with nothing left to
    // name, on failure. The copy is used by one thread at a time.
    bool copy();
    // Gives the copy the name `path`, replacing a file of that name; false when there is
    // no copy or it cannot be named.
    bool nameAs(const QString& path);

private:
    void drop();

    QString m_from;
    int m_fd = -1;
    qint64 m_reserved = 0;
};
// The 32-bit id of the root file system as "XXXX-XXXX" (upper-case hex, high half first);
// empty when it cannot be read.
QString machineIdentifier();
QString formatVolumeSerial(quint32 serial);
// The folder of the system's shared libraries, without a trailing separator.
QString systemDir();
// Whether the graphics runtime the application needs is installed; always true on Linux.
bool graphicsRuntimePresent();
// Test seam: replaces the answer of graphicsRuntimePresent (nothing restores the real one).
void setGraphicsRuntimePresentForTesting(std::optional<bool> answer);

// ---- termination -------------------------------------------------------------------
// Runs `handler` on the main thread when the program is asked to end from outside
// (SIGTERM, SIGINT). Needs the application object.
void onTerminationRequest(std::function<void()> handler);

// ---- file manager ----------------------------------------------------------------
// Opens the file's folder in the user's file manager with the file selected.
void showInFileManager(const QString& file);
// Test seam: receives what would be shown instead of any file manager (empty: the real one).
void setFileManagerForTesting(std::function<void(const QString&)> reveal);

// ---- network -------------------------------------------------------------------
// The current user's manually set proxy as a proxy list ("host:port"); nothing when none is set.
std::optional<QString> manualProxyList();
struct ProxyCredentials {
    QString user;
    QString password;
};
// The user and password the same setting carries ("http://user:password@host:port/",
// percent-encoding undone); nothing when it carries none.
std::optional<ProxyCredentials> manualProxyCredentials();
// Certificate authorities trusted instead of the system's store: the file and the
// folder that SSL_CERT_FILE and SSL_CERT_DIR name; empty where unset.
struct TrustedAuthorities {
    QString file;
    QString folder;
};
TrustedAuthorities trustedAuthoritiesFromEnvironment();
// The release of the running operating-system kernel ("6.1.0-18-amd64").
QString kernelRelease();

}  // namespace platform
