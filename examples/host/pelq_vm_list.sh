#!/bin/sh
# The host's running VMs as the demo plays them (installed as $XAL_ROOT/bin/pelq_vm_list.sh): one
# VM a line, "<world id>:<VM UUID>:<name>". The firewall revalidates each after a change of its
# packet-filter tables. These are the VMs of the demo's two VIFs, vif-demo-1 and vif-demo-2 (the
# datapath simulator's firewall module gives a VIF's filter the VM UUID it derives from the VIF
# id, PelqModule::VmUuidOf).
echo "101:00000000-0000-4000-8000-ca8c1b84eb68:vm-demo-1"
echo "102:00000000-0000-4000-8000-cd8c1b84f081:vm-demo-2"
