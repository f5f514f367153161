#include <cstdio>

int main() {
    std::puts("Kelvara " KVR_VERSION ": the windows are not there yet.");
    return 0;
}
