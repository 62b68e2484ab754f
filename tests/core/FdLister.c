/* Prints the descriptors this process holds, one number a line in ascending order (the one used
   to read the list left out). The process runner's tests start it as a child. */
#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>

static int Compare(const void* a, const void* b) {
  const int x = *(const int*)a;
  const int y = *(const int*)b;
  return (x > y) - (x < y);
}

int main(void) {
  DIR* dir = opendir("/proc/self/fd");
  if (dir == NULL) return 2;
  const int own = dirfd(dir);
  int fds[1024];
  int count = 0;
  struct dirent* entry;
  while ((entry = readdir(dir)) != NULL && count < 1024) {
    if (entry->d_name[0] == '.') continue;
    const int fd = atoi(entry->d_name);
    if (fd != own) fds[count++] = fd;
  }
  closedir(dir);
  qsort(fds, (size_t)count, sizeof(int), Compare);
  for (int i = 0; i < count; ++i) printf("%d\n", fds[i]);
  return 0;
}
