"""Stand-in hardware layer: shared value records and device interfaces.

The native submodules (``velkor.foundation``, ``velkor.hal``, ``velkor.map``,
``velkor.kinematics``, ``velkor.odometry``, and ``velkor.sim``, the desktop
simulation of the robot on its table) are imported on demand; this
package imports none of them itself, so a program loads only what it uses.
"""
