// Boost.JSON's compiled part, for builds without Debian's libboost_json.
#include <boost/json/src.hpp>
