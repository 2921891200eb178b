#include <cstdio>

int main() {
    std::puts("[Halvex] starting");
    return 0;
}
