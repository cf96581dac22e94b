# Debian packages, made by `cpack -G DEB` in a build configured with the prefix /usr (the
# release preset; scripts/package.sh does both):
#   sortwell-cli: the command-line tool, its manual page and shell completion (no Qt);
#   sortwell:     the desktop application, its browser module, desktop entry, icons and manual
#                 page. It does not run sortwell-cli, so it does not depend on it.
set(SORTWELL_MAINTAINER "Zephrin <packages@example.com>" CACHE STRING
    "Maintainer of the Debian packages: name <address>")
set(SORTWELL_HOMEPAGE "http://${SORTWELL_WEB_HOST}/listworks/")
set(SORTWELL_DEBIAN_RELEASE 1)
set(SORTWELL_DEBIAN_VERSION ${PROJECT_VERSION}-${SORTWELL_DEBIAN_RELEASE})

set(components cli)
if(SORTWELL_BUILD_GUI)
  list(APPEND components app)
endif()

# Every package carries its copyright and changelog in share/doc/<package>.
configure_file(${PROJECT_SOURCE_DIR}/packaging/copyright.in
               ${PROJECT_BINARY_DIR}/packaging/copyright @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/packaging/changelog.in
               ${PROJECT_BINARY_DIR}/packaging/changelog.Debian @ONLY)
add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/packaging/changelog.Debian.gz
  COMMAND gzip -9 -n -k -f changelog.Debian
  DEPENDS ${PROJECT_BINARY_DIR}/packaging/changelog.Debian
  WORKING_DIRECTORY ${PROJECT_BINARY_DIR}/packaging
  VERBATIM)
add_custom_target(sortwell_package_docs ALL DEPENDS ${PROJECT_BINARY_DIR}/packaging/changelog.Debian.gz)
foreach(component IN LISTS components)
  if(component STREQUAL "cli")
    set(package sortwell-cli)
  else()
    set(package sortwell)
  endif()
  install(FILES ${PROJECT_BINARY_DIR}/packaging/copyright
                ${PROJECT_BINARY_DIR}/packaging/changelog.Debian.gz
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package} COMPONENT ${component})
endforeach()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME sortwell)
set(CPACK_PACKAGE_VENDOR Zephrin)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/packages)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_COMPONENTS_ALL ${components})
set(CPACK_DEB_COMPONENT_INSTALL ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE ${SORTWELL_DEBIAN_RELEASE})
set(CPACK_DEBIAN_PACKAGE_SOURCE sortwell)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${SORTWELL_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION mail)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE ${SORTWELL_HOMEPAGE})
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)

set(CPACK_DEBIAN_CLI_PACKAGE_NAME sortwell-cli)
set(CPACK_COMPONENT_CLI_DESCRIPTION
"merge, deduplicate, order and split e-mail address lists
sortwell-cli cleans and reshapes e-mail address lists for people who run
e-mail campaigns. In one job it merges any number of list files, removes
duplicate addresses, orders them ascending or shuffles them, leaves out the
addresses of an exclusion file and those containing a given text, inserts a
test address every N lines, and writes one file or numbered split files in
one of three column layouts. Lists of millions of lines, GBK-encoded text
included, are handled as bytes: nothing is converted.")

set(CPACK_DEBIAN_APP_PACKAGE_NAME sortwell)
# Not found by the computed dependencies: Qt's window system plugins and its translations
# (file dialogs and message-box buttons in Chinese) are loaded at run time.
set(CPACK_DEBIAN_APP_PACKAGE_DEPENDS "qt6-qpa-plugins, qt6-translations-l10n")
# Links open in the desktop's web browser through xdg-open; the captions are Chinese.
set(CPACK_DEBIAN_APP_PACKAGE_RECOMMENDS "xdg-utils, fonts-wqy-microhei | fonts-noto-cjk")
set(CPACK_COMPONENT_APP_DESCRIPTION
"desktop tool to clean and reshape e-mail address lists
Sortwell does in one window what sortwell-cli does on the command line: it
merges e-mail address lists, removes duplicate addresses, orders or shuffles
them, leaves out excluded addresses, inserts test addresses, and writes one
file or numbered split files. A small web banner shows a page from the
maker's server. The user interface is in Chinese.")

include(CPack)
