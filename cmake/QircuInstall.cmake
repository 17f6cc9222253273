include(CMakePackageConfigHelpers)

set(QIRCU_INSTALL_CMAKEDIR "${CMAKE_INSTALL_LIBDIR}/cmake/zarovedo2")
set(qircu_installed_targets qircuda zarovedo2)
if(QIRCU_BACKEND STREQUAL "host")
    list(APPEND qircu_installed_targets qircu_hostrt qircu_racecheck qircu_translate)
    install(FILES ${QIRCU_HOSTRT_PUBLIC_HEADERS} DESTINATION "${CMAKE_INSTALL_INCLUDEDIR}/zarovedo2")
    # CUDA's header names, for host-backend consumers only: the package's own include folder.
    install(DIRECTORY hostrt/cuda/ DESTINATION "${CMAKE_INSTALL_INCLUDEDIR}/zarovedo2/cuda")
    # The toolkit's other names, each refusing itself, searched right after them.
    install(DIRECTORY "${QIRCU_HOSTRT_REFUSED_DIR}/" DESTINATION "${CMAKE_INSTALL_INCLUDEDIR}/zarovedo2/refused")
    if(TARGET qircu_hostrt_thrust)
        list(APPEND qircu_installed_targets qircu_hostrt_thrust)
    endif()
endif()
# Thrust's device system on the host backend, empty when zarovedo2::thrust is not built.
get_property(QIRCU_THRUST_SYSTEM_IN_USE GLOBAL PROPERTY QIRCU_THRUST_SYSTEM_IN_USE)

install(TARGETS ${qircu_installed_targets}
    EXPORT zarovedo2Targets
    ARCHIVE DESTINATION "${CMAKE_INSTALL_LIBDIR}"
    LIBRARY DESTINATION "${CMAKE_INSTALL_LIBDIR}"
    RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}"
    PUBLIC_HEADER DESTINATION "${CMAKE_INSTALL_INCLUDEDIR}/zarovedo2")
install(EXPORT zarovedo2Targets
    NAMESPACE zarovedo2::
    DESTINATION "${QIRCU_INSTALL_CMAKEDIR}")

configure_package_config_file(cmake/zarovedo2Config.cmake.in
    "${PROJECT_BINARY_DIR}/zarovedo2Config.cmake"
    INSTALL_DESTINATION "${QIRCU_INSTALL_CMAKEDIR}")
write_basic_package_version_file("${PROJECT_BINARY_DIR}/zarovedo2ConfigVersion.cmake"
    COMPATIBILITY SameMinorVersion)
install(FILES
    "${PROJECT_BINARY_DIR}/zarovedo2Config.cmake"
    "${PROJECT_BINARY_DIR}/zarovedo2ConfigVersion.cmake"
    cmake/zarovedo2Backend.cmake
    DESTINATION "${QIRCU_INSTALL_CMAKEDIR}")

# pkg-config for projects without CMake. In the cuda backend the program must
# still be device-linked with nvcc (relocatable device code).
set(QIRCU_PC_DIR "${CMAKE_INSTALL_LIBDIR}/pkgconfig")
file(RELATIVE_PATH QIRCU_PC_PREFIX_FROM_PCDIR "/root/${QIRCU_PC_DIR}" "/root")
string(REGEX REPLACE "/$" "" QIRCU_PC_PREFIX_FROM_PCDIR "${QIRCU_PC_PREFIX_FROM_PCDIR}")
if(QIRCU_BACKEND STREQUAL "host")
    set(QIRCU_PC_CFLAGS "-I\${includedir}/zarovedo2/cuda -I\${includedir}/zarovedo2/refused -DQIRCU_BACKEND_HOST=1")
    # The stand-in is C++ behind a C interface: C programs link its runtime too.
    set(QIRCU_PC_LIBS "-lqircu_hostrt -pthread -lstdc++ -lm -ldl")
else()
    set(QIRCU_PC_CFLAGS "-DQIRCU_BACKEND_CUDA=1 -I${CUDAToolkit_INCLUDE_DIRS}")
    set(QIRCU_PC_LIBS "-L${CUDAToolkit_LIBRARY_DIR} -lcudart")
endif()
configure_file(cmake/zarovedo2.pc.in "${PROJECT_BINARY_DIR}/zarovedo2.pc" @ONLY)
install(FILES "${PROJECT_BINARY_DIR}/zarovedo2.pc" DESTINATION "${QIRCU_PC_DIR}")

# zarovedo2-thrust: Thrust next to kernels. The cuda backend uses the toolkit's
# Thrust as it is; the host backend selects the device system and puts the glue
# header first.
set(QIRCU_PC_THRUST_CFLAGS "")
set(QIRCU_PC_THRUST_LIBS "")
set(QIRCU_PC_THRUST_NOTE "")
if(QIRCU_THRUST_SYSTEM_IN_USE)
    set(QIRCU_PC_THRUST_NOTE ", Thrust's ${QIRCU_THRUST_SYSTEM_IN_USE} device system")
    set(QIRCU_PC_THRUST_CFLAGS
        "-DTHRUST_DEVICE_SYSTEM=THRUST_DEVICE_SYSTEM_${QIRCU_THRUST_SYSTEM_IN_USE} -include qircu_hostrt_thrust.hpp")
    if(QIRCU_THRUST_SYSTEM_IN_USE STREQUAL "OMP")
        string(APPEND QIRCU_PC_THRUST_CFLAGS " -fopenmp")
        set(QIRCU_PC_THRUST_LIBS "-fopenmp")
    endif()
endif()
if(QIRCU_BACKEND STREQUAL "cuda" OR QIRCU_THRUST_SYSTEM_IN_USE)
    configure_file(cmake/zarovedo2-thrust.pc.in "${PROJECT_BINARY_DIR}/zarovedo2-thrust.pc" @ONLY)
    install(FILES "${PROJECT_BINARY_DIR}/zarovedo2-thrust.pc" DESTINATION "${QIRCU_PC_DIR}")
endif()
