// Process entry of kiv-orchestrator-provider. The serving mode is not wired
// yet: every start ends in the usage failure line.
#include <cstdio>

int main(int, char**) {
  std::fputs("KIV host provider failed: usage: provider --database <absolute-path>\n", stderr);
  return 1;
}
