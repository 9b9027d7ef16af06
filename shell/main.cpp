#include "shell/startup.h"

int main() { return cv::run_shell(); }
