// Boost.JSON and Boost.URL compiled from their headers, with the sanitizers and coverage of the
// targets, instead of Debian's prebuilt libraries.
#include <boost/json/src.hpp>
#include <boost/url/src.hpp>
