#include "ridaviz.h"

namespace RIDAVIZ {
namespace Client {

int runClient(int, char**) { return 0; }

}  // namespace Client
}  // namespace RIDAVIZ
