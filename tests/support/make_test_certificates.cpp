// Makes the test servers' CA and server certificate in the folder given (ctest fixture).
#include <iostream>
#include <string>

#include "uCertificates.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: zentrik_test_certificates DIR\n";
    return 2;
  }
  std::string err;
  if (EnsureCertificates(argv[1], &err) != TCertificatesOutcome::Ready) {
    std::cerr << "zentrik_test_certificates: " << err << "\n";
    return 1;
  }
  return 0;
}
