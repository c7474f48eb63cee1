// The program's entry point; the run itself is segscope_main (segscope.cpp), which the tests
// and fuzz targets link without this file.
#include "segscope.h"

int main(int argc, char* argv[]) { return segscope_main(argc, argv); }
