/* Links every library the program loads at its first use (never run): dpkg-shlibdeps reads
   their packages from it for the Debian package's dependencies. */
int main(void) { return 0; }
