# Who makes the package and where the project lives, set once: the package's Maintainer and
# Homepage, the changelog's signatures, the copyright file's contact and the AppStream metadata
# all take them from here. A distributor sets both when configuring.
set(MORVA_MAINTAINER "Morva maintainers <maintainers@morva.example.org>" CACHE STRING
  "The package's maintainer: name <address>")
set(MORVA_HOMEPAGE "https://morva.example.org" CACHE STRING
  "The project's web site (https), which also serves the screenshots the AppStream data names")
if(NOT MORVA_MAINTAINER MATCHES "^([^<>]+[^<> ]) <([^<> @]+@[^<> @]+\\.[^<> @]+)>$")
  message(FATAL_ERROR "MORVA_MAINTAINER \"${MORVA_MAINTAINER}\" is not \"Name <address>\"")
endif()
set(MORVA_DEVELOPER_NAME "${CMAKE_MATCH_1}")
set(MORVA_MAINTAINER_EMAIL "${CMAKE_MATCH_2}")
if(MORVA_MAINTAINER_EMAIL MATCHES "@(localhost|localhost\\.localdomain)$")
  message(FATAL_ERROR "MORVA_MAINTAINER needs an address others can write to, not ${MORVA_MAINTAINER_EMAIL}")
endif()
if(NOT MORVA_HOMEPAGE MATCHES "^https://([a-z0-9.-]+\\.[a-z]+)(/.*)?$")
  message(FATAL_ERROR "MORVA_HOMEPAGE \"${MORVA_HOMEPAGE}\" is not an https address")
endif()
# The AppStream id is the site's host reversed (morva.example.org: org.example.morva).
string(REPLACE "." ";" _host_parts "${CMAKE_MATCH_1}")
list(REVERSE _host_parts)
list(GET _host_parts -1 _last_part)
if(NOT _last_part STREQUAL "morva")
  list(APPEND _host_parts morva)
endif()
list(JOIN _host_parts "." MORVA_APPSTREAM_ID)

# The project's version is its release date.
string(REPLACE "." "-" MORVA_RELEASE_DATE "${PROJECT_VERSION}")
