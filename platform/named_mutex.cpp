#include "platform/named_mutex.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>

#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/lock_wait.h"

namespace kova {

struct NamedMutex::Shared {
  uint32_t magic;
  pthread_mutex_t mutex;
};

struct OpenMutexName {
  int fd;
  std::string object;
  pid_t pid;  // a forked child shares our descriptors but not our handles
  OpenMutexName* next;
};

namespace {

constexpr uint32_t kMagic = 0x314d584b;  // "KXM1"
constexpr off_t kGuardByte = 0;  // held exclusively while a handle is set up or torn down
constexpr off_t kUserByte = 1;   // held shared by every open handle
constexpr size_t kMaxName = 200;

// Windows names may hold nearly any character; shared-memory names may not
// hold '/', so everything outside a small safe set is written as %XX.
std::string objectName(const std::string& name) {
  static const char kHex[] = "0123456789abcdef";
  std::string out = "/kova-mx-";
  for (unsigned char c : name) {
    bool safe = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                c == '-' || c == '_' || c == '.';
    if (safe) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

// Open-file-description locks: owned by this descriptor alone (not by the
// process), so two handles of one process on one name still count as two
// users, and a dead process's locks are dropped with its descriptors.
bool lockByte(int fd, off_t byte, short type, bool wait) {
  struct flock fl;
  std::memset(&fl, 0, sizeof fl);
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = byte;
  fl.l_len = 1;
  for (;;) {
    if (fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &fl) == 0) return true;
    if (errno != EINTR) return false;
  }
}

bool sameFile(int a, int b) {
  struct stat sa, sb;
  return fstat(a, &sa) == 0 && fstat(b, &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

bool initMutex(pthread_mutex_t* m, bool processShared) {
  pthread_mutexattr_t attr;
  if (pthread_mutexattr_init(&attr) != 0) return false;
  bool ok = pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE) == 0 &&
            pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST) == 0 &&
            (!processShared ||
             pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED) == 0) &&
            pthread_mutex_init(m, &attr) == 0;
  pthread_mutexattr_destroy(&attr);
  return ok;
}

// Opens the shared object under the set-up guard. The last closer may unlink
// the name between our open and our lock; then we hold a dead object and try
// again.
int openGuarded(const std::string& obj) {
  for (int attempt = 0; attempt < 64; ++attempt) {
    int fd = shm_open(obj.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return -1;
    if (!lockByte(fd, kGuardByte, F_WRLCK, true)) {
      close(fd);
      return -1;
    }
    int check = shm_open(obj.c_str(), O_RDWR | O_CLOEXEC, 0);
    bool linked = check >= 0 && sameFile(fd, check);
    if (check >= 0) close(check);
    if (linked) return fd;
    close(fd);
  }
  return -1;
}

// The names this process has open. Plain data with a static lock, so it
// outlives every static destructor that may still close a handle.
pthread_mutex_t gOpenLock = PTHREAD_MUTEX_INITIALIZER;
OpenMutexName* gOpen = nullptr;
bool gEnding = false;
pthread_once_t gAtEndOnce = PTHREAD_ONCE_INIT;

// Gives up the name of every handle of `object` in `list` (`first` among
// them): our user locks go, and with no other user left the object goes too.
// The guard stays ours until the process is gone, so nobody sets the object
// up again while a thread of ours may still use its mapping.
void giveUpName(OpenMutexName* first, OpenMutexName* list) {
  if (!lockByte(first->fd, kGuardByte, F_WRLCK, true)) return;
  for (OpenMutexName* n = list; n; n = n->next)
    if (n->object == first->object && n->pid == first->pid) lockByte(n->fd, kUserByte, F_UNLCK, false);
  if (lockByte(first->fd, kUserByte, F_WRLCK, false)) shm_unlink(first->object.c_str());
}

// At exit() or quick_exit(): threads may still run and use their handles,
// so nothing is unmapped or closed; only the names are given up.
void processEnds() {
  pthread_mutex_lock(&gOpenLock);
  gEnding = true;
  const pid_t self = getpid();
  for (OpenMutexName* n = gOpen; n; n = n->next) {
    if (n->pid != self) continue;
    bool seen = false;
    for (OpenMutexName* m = gOpen; m != n && !seen; m = m->next) seen = m->pid == self && m->object == n->object;
    if (!seen) giveUpName(n, gOpen);
  }
  pthread_mutex_unlock(&gOpenLock);
}

void registerAtEnd() {
  std::atexit(processEnds);
  std::at_quick_exit(processEnds);
}

// Once the process is ending a new handle's name is given up at once.
void track(OpenMutexName* n) {
  pthread_once(&gAtEndOnce, registerAtEnd);
  pthread_mutex_lock(&gOpenLock);
  if (gEnding) {
    n->next = nullptr;
    giveUpName(n, n);
  } else {
    n->next = gOpen;
    gOpen = n;
  }
  pthread_mutex_unlock(&gOpenLock);
}

// False when the process is ending: the handle must be left as it is.
bool untrack(OpenMutexName* n) {
  pthread_mutex_lock(&gOpenLock);
  bool ending = gEnding;
  if (!ending) {
    for (OpenMutexName** p = &gOpen; *p; p = &(*p)->next) {
      if (*p == n) {
        *p = n->next;
        break;
      }
    }
  }
  pthread_mutex_unlock(&gOpenLock);
  return !ending;
}

}  // namespace

NamedMutex* NamedMutex::open(const std::string& name, bool* existed) {
  if (existed) *existed = false;
  if (name.size() > kMaxName) return nullptr;
  NamedMutex* self = new (std::nothrow) NamedMutex;
  if (!self) return nullptr;

  if (name.empty()) {
    void* p = mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) {
      delete self;
      return nullptr;
    }
    self->shared_ = static_cast<Shared*>(p);
    if (!initMutex(&self->shared_->mutex, false)) {
      munmap(p, sizeof(Shared));
      self->shared_ = nullptr;
      delete self;
      return nullptr;
    }
    self->shared_->magic = kMagic;
    return self;
  }

  std::string obj = objectName(name);
  int fd = openGuarded(obj);
  if (fd < 0) {
    delete self;
    return nullptr;
  }
  // Nobody else holds the user byte: whatever is there was left by processes
  // that have ended, so start a fresh mutex.
  bool alone = lockByte(fd, kUserByte, F_WRLCK, false);
  bool ok = true;
  if (alone) {
    ok = ftruncate(fd, 0) == 0 && ftruncate(fd, sizeof(Shared)) == 0;
  } else {
    struct stat st;
    ok = fstat(fd, &st) == 0 && st.st_size >= static_cast<off_t>(sizeof(Shared));
  }
  void* p = ok ? mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0)
               : MAP_FAILED;
  ok = p != MAP_FAILED;
  Shared* shared = ok ? static_cast<Shared*>(p) : nullptr;
  if (ok && alone) {
    ok = initMutex(&shared->mutex, true);
    if (ok) shared->magic = kMagic;
  } else if (ok) {
    ok = shared->magic == kMagic;
  }
  // From here on we count as a user (an exclusive lock turns shared in place).
  ok = ok && lockByte(fd, kUserByte, F_RDLCK, true);
  if (!ok) {
    if (shared) munmap(shared, sizeof(Shared));
    if (alone) shm_unlink(obj.c_str());
    lockByte(fd, kGuardByte, F_UNLCK, false);
    close(fd);
    delete self;
    return nullptr;
  }
  lockByte(fd, kGuardByte, F_UNLCK, false);
  self->shared_ = shared;
  self->fd_ = fd;
  self->objectName_ = obj;
  if (existed) *existed = !alone;
  // After the guard is released: the end of the process takes the guard
  // while it holds the list.
  self->open_ = new (std::nothrow) OpenMutexName{fd, obj, getpid(), nullptr};
  if (self->open_) track(self->open_);
  return self;
}

NamedMutex::~NamedMutex() {
  if (!shared_) return;
  // Unmapping memory that sits in the owner thread's robust list would break
  // that list; keep everything until the process ends instead (its name is
  // given up then).
  if (holds_.load() > 0) return;
  if (fd_ < 0) {
    pthread_mutex_destroy(&shared_->mutex);
    munmap(shared_, sizeof(Shared));
    return;
  }
  if (open_) {
    if (!untrack(open_)) return;
    delete open_;
    open_ = nullptr;
  }
  lockByte(fd_, kGuardByte, F_WRLCK, true);
  lockByte(fd_, kUserByte, F_UNLCK, false);
  if (lockByte(fd_, kUserByte, F_WRLCK, false)) shm_unlink(objectName_.c_str());
  munmap(shared_, sizeof(Shared));
  close(fd_);  // drops our locks, the guard included
}

NamedMutex::Wait NamedMutex::wait(long long timeoutMs) {
  if (!shared_) return Wait::Failed;
  int rc = lockWithin(&shared_->mutex, timeoutMs);
  switch (rc) {
    case 0:
      ++holds_;
      return Wait::Acquired;
    case EOWNERDEAD:
      // We own it now; mark it usable again, as Windows hands it over.
      pthread_mutex_consistent(&shared_->mutex);
      ++holds_;
      return Wait::Abandoned;
    case ETIMEDOUT:
      return Wait::TimedOut;
    default:
      return Wait::Failed;
  }
}

bool NamedMutex::release() {
  if (!shared_ || pthread_mutex_unlock(&shared_->mutex) != 0) return false;
  --holds_;
  return true;
}

}  // namespace kova
