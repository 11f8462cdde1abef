// vexa-relayon: the program's entry point.
#include "appl.h"
#include "mac_main.h"
#include "qx_appearance.h"

int main(int argc, char **argv) {
  QX_APBE_INSTALL();
  return QX_MAC_MAIN(argc, argv, APPL_GET_PROCS());
}
