// Whole-file replacement that never leaves a half-written file behind.
//
// The new content goes to a temporary file in the target's directory, named
// by the process and a counter (".tmp~<pid>.<n>"), which is renamed over the
// target once everything is written. A document's temporary file has no name
// until just before that rename (where the file system allows it), so that a
// writer killed on the way leaves nothing in the user's directory; where it
// must have one, it is named ".snapwell~<pid>.<n>", and the next document
// written into that directory removes those whose writers are gone. A failure on the
// way leaves the previous content of the target as it was and removes the
// temporary file. Readers see either the old or the new content. A
// document is on the disk, its content and then its name, before Commit
// returns.
#ifndef QUORVEL_COMMON_STORAGE_ATOMIC_FILE_H_
#define QUORVEL_COMMON_STORAGE_ATOMIC_FILE_H_

#include <sys/types.h>

#include <functional>
#include <string>
#include <string_view>

#include "common/error.h"
#include "common/storage/path_check.h"

namespace storage {

// The permissions of the replaced file.
enum class FileMode {
  kStore,     // 0777 less the umask, as every file of the store
  kDocument,  // on disk, content and name, once Commit returns; a new file
              // 0666 less the umask; an existing file keeps its mode
              // less set-uid and set-gid; only a regular file or a free name is
              // replaced; of the rest of its directory only abandoned regular
              // files of the document temporary form (IsDocumentTempName) are
              // touched: they are removed
};

class AtomicFile {
 public:
  // Nothing happens until Open.
  explicit AtomicFile(std::string path, FileMode mode = FileMode::kStore);
  // Removes the temporary file unless Commit succeeded.
  ~AtomicFile();

  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;

  // Creates the temporary file with the permissions of the mode.
  Error Open();
  // Appends bytes to the temporary file.
  Error Write(std::string_view bytes);
  // Closes the temporary file and renames it over the target.
  Error Commit();
  // Closes the temporary file and gives it the target's name only when no
  // file has that name; otherwise fails with "<path> exists" and leaves
  // that file as it is.
  Error CommitNew();

  const std::string& path() const { return path_; }

 private:
  void Discard();
  void ReleaseLock();
  // Gives the open file mode's permission bits, less set-uid and set-gid.
  Error KeepMode(mode_t mode);
  // Names an unnamed temporary file (locked, as a named one is); nothing
  // when it has a name.
  Error NameUnnamed();
  // Closes the temporary file; on failure removes it.
  Error Close();
  // A document's content to the disk; on failure removes the temporary file.
  Error SyncDocument();

  std::string path_;
  FileMode mode_;
  std::string temp_;
  int fd_ = -1;
  int lock_fd_ = -1;  // holds the temporary file's lock until it is renamed
  bool unnamed_ = false;  // fd_ is a document's file without a name yet
};

// Makes bytes the whole content of path, atomically as above.
Error ReplaceFile(const std::string& path, std::string_view bytes, FileMode mode = FileMode::kStore);

// Removes from dir the temporary files that no writer holds any more (left
// by a process killed between writing and renaming). A writer holds a lock
// on its temporary file until it is renamed, so those of writers at work,
// in any process sharing the directory, stay; and only names of the
// temporary form (IsTempName, path_check.h), which no stored file can take,
// are looked at. Every other entry is handed to also, when given, with its
// type as readdir gives it, so that a caller's sweep of dir costs no second
// listing. Returns how many were removed.
int RemoveStaleTemps(const std::string& dir,
                     const std::function<void(std::string_view name, unsigned char type)>& also = {});

// True when name has the form of a document's temporary name: ".snapwell~",
// decimal digits, ".", decimal digits.
bool IsDocumentTempName(std::string_view name);

// Test seam: with available false, documents are written as on a file
// system without unnamed files, through a named temporary.
void SetUnnamedDocumentsForTesting(bool available);

}  // namespace storage

#endif  // QUORVEL_COMMON_STORAGE_ATOMIC_FILE_H_
