# Shared by the LXC tests: a container of docs/sandboxes.md, in LXC's folder
# of containers, /var/lib/lxc, which is a tmpfs of the test's own: LXC
# keeps each container's log there too.

mount -t tmpfs -o mode=0700 lxc /var/lib/lxc
# lxc_container NAME: the page's container, named NAME, with its seccomp
# profile beside its config, and its cgroups named for the test.
lxc_container() {
	mkdir -p "/var/lib/lxc/$1"
	page_block '^lxc\.uts\.name = probe$' | sed "s,probe,$1,g" >"/var/lib/lxc/$1/config"
	echo "lxc.cgroup.dir = $cgroup_parent/$1" >>"/var/lib/lxc/$1/config"
	page_block '^2$' >"/var/lib/lxc/$1/no-clone.seccomp"
}
