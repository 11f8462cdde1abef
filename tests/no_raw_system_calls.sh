#!/bin/sh
# Fails when code above the platform layer calls the system's file, identity, name or socket
# calls itself instead of through the stand-ins in src/platform. It reads what the compiled
# objects of the layers (and of the program's entry point) import, so a call is found however
# it is spelled, and a file-local helper that happens to share a name is not.
#
# Usage: no_raw_system_calls.sh NM OBJECT_OR_ARCHIVE...
set -u
nm="$1"
shift

# Plain C names, with the 64-bit and fortified variants glibc may bind them to.
calls='open openat creat stat lstat fstat fstatat statx statfs fstatfs statvfs fstatvfs
access faccessat euidaccess rename renameat renameat2 mkdir mkdirat rmdir unlink unlinkat
readlink readlinkat realpath opendir fdopendir readdir closedir scandir symlink link chmod
fchmod chown fchown lchown truncate ftruncate fopen freopen fdopen read write pread pwrite
lseek close dup dup2 fsync fdatasync getxattr lgetxattr setxattr lsetxattr getcwd chdir
gethostname getpwuid getpwuid_r getpwnam getpwnam_r getuid geteuid getgid getegid uname
getpid getrlimit setrlimit socket socketpair connect bind listen accept accept4 send recv
sendto recvfrom sendmsg recvmsg setsockopt getsockopt getsockname getpeername shutdown poll
ppoll select epoll_create epoll_create1 epoll_ctl epoll_wait getaddrinfo gethostbyname'

calls=$(echo $calls)
status=0
for f in "$@"; do
  if [ ! -e "$f" ]; then
    echo "missing: $f" >&2
    status=1
    continue
  fi
  # Lines of "archive:member.o: U name"; std::filesystem and the file streams count too.
  found=$("$nm" -A -u "$f" | awk -v calls="$calls" '
    BEGIN {
      n = split(calls, c, /[ \n]+/)
      for (i = 1; i <= n; ++i) {
        bad[c[i]]; bad[c[i] "64"]; bad["__" c[i] "_2"]; bad["__" c[i] "_chk"]
        bad["__" c[i] "64_2"]; bad["__" c[i] "64_chk"]
      }
    }
    $(NF - 1) == "U" {
      s = $NF
      sub(/@.*/, "", s)
      if ((s in bad) || s ~ /St10filesystem|basic_ifstream|basic_ofstream|basic_fstream/) print $1, s
    }')
  if [ -n "$found" ]; then
    echo "$found" | sed 's/^/raw system call above the platform: /'
    status=1
  fi
done
[ $status -eq 0 ] && echo "no raw system calls above the platform in $# files"
exit $status
