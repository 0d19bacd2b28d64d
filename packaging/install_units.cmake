# Run by `cmake --install` (and by CPack): installs the systemd units with
# the paths they name, written for the package (/usr), moved under the
# prefix of this install, so that a unit runs the program this install put
# in place. Set by the caller: orvel_units (the units' source paths),
# orvel_unit_work_dir (where they are written first), and orvel_unit_dir,
# orvel_bindir, orvel_sbindir and orvel_docdir, each relative to the prefix
# or absolute, as GNUInstallDirs gives them.
function(orvel_get_installed_path dir result)
    if(IS_ABSOLUTE "${dir}")
        set(${result} "${dir}" PARENT_SCOPE)
    else()
        set(${result} "${CMAKE_INSTALL_PREFIX}/${dir}" PARENT_SCOPE)
    endif()
endfunction()

# A work copy of its own for each destination: installs may run side by
# side (a package built while another install runs).
string(MD5 destination "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
set(work_dir "${orvel_unit_work_dir}/${destination}")
orvel_get_installed_path("${orvel_bindir}" bindir)
orvel_get_installed_path("${orvel_sbindir}" sbindir)
orvel_get_installed_path("${orvel_docdir}" docdir)
orvel_get_installed_path("${orvel_unit_dir}" unit_dir)
foreach(unit IN LISTS orvel_units)
    get_filename_component(name "${unit}" NAME)
    file(READ "${unit}" text)
    string(REPLACE "=/usr/sbin/orvel-hostd" "=${sbindir}/orvel-hostd" text "${text}")
    string(REPLACE "=/usr/bin/orvel-netcfg " "=${bindir}/orvel-netcfg " text "${text}")
    string(REPLACE "file:/usr/share/doc/orvel-hostd/" "file:${docdir}/" text "${text}")
    file(WRITE "${work_dir}/${name}" "${text}")
    file(INSTALL DESTINATION "${unit_dir}" TYPE FILE FILES "${work_dir}/${name}")
endforeach()
