#include "platform/named_mutex.h"

#include <cerrno>
#include <cstdint>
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
  return self;
}

NamedMutex::~NamedMutex() {
  if (!shared_) return;
  // Unmapping memory that sits in the owner thread's robust list would break
  // that list; keep everything until the process ends instead.
  if (holds_.load() > 0) return;
  if (fd_ < 0) {
    pthread_mutex_destroy(&shared_->mutex);
    munmap(shared_, sizeof(Shared));
    return;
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
